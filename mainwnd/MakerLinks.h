// The maker's addresses the main window opens (About box, help button) and the edition notice.
// The web site lies under the reserved ".example" domain until the product has one of its own.
#pragma once

constexpr char kMakerHomePageUrl[] = "http://www.brackmoore.example/";
constexpr char kMakerSupportMailUrl[] = "mailto:support@brackmoore.example";
constexpr char kMakerHelpPageUrl[] = "http://www.brackmoore.example/help.html";

constexpr char kEditionText[] = "KORVEX OEM from Brackmoore Software!";
constexpr char kEditionCaption[] = "Halcyonwatch is made by Brackmoore Software";
