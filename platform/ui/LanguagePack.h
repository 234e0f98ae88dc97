// The language pack lang.rcc: strings, bitmaps, cursors and icons by number.
//
// The pack is data (a Qt resource file), loaded at start from the executable's own folder and
// never from the working folder. Its strings go to platform/LangStrings, where they are checked;
// its pictures are PNGs under :/lang/bitmaps, :/lang/cursors (hot spot in the "HotSpot" text)
// and :/lang/icons.
#pragma once

#include "platform/WinTypes.h"

#include <QCursor>
#include <QImage>

#include <string>

// <folder of the running executable>/lang.rcc
std::string DefaultLanguagePackPath();

// Loads the pack (replacing one loaded before) and installs its strings. False when the file is
// missing, is no resource file, or holds no strings; nothing is loaded then.
bool LoadLanguagePack(const std::string& path);
void UnloadLanguagePack();

// The start-up step: loads the pack at path (empty: the default path); on failure shows the fixed
// "ERROR" box and returns FALSE.
BOOL LoadLanguageLibrary(const std::string& path = std::string());

// Pictures of the loaded pack; a null image or the default cursor when the pack has none.
QImage LoadLangBitmap(UINT id);
QImage LoadLangIcon(UINT id);
// Needs a QGuiApplication.
QCursor LoadLangCursor(UINT id);
