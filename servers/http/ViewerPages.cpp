/*
 * Holds the table of exports and builds the text of their pages. FindViewerExport picks the entry
 * of a button; for each page name in it BuildViewerPage runs the maker listed in kPages and then
 * fills the @...@ placeholders from the settings. Most players take two pages: ListPage makes the
 * outer one, which loads the inner one from VideoPage into a frame and passes the channel in its
 * address. FormatViewerExportMessage lists the files of an entry for the user.
 */
#include "servers/http/ViewerPages.h"

#include <cstring>

// Each row gives the button, the pages to build, the built-in files to copy, the closing text and
// whether a blank line precedes it. Null slots are skipped by the loops that read them. A page
// name must also stand in kPages: BuildViewerPage returns an empty text for an unknown one, and
// the export would write that as an empty page. With fewer rows than VIEWER_EXPORT_COUNT the rest
// would be zero-filled, and so match button 0.
const TVIEWER_EXPORT g_ViewerExports[VIEWER_EXPORT_COUNT] = {
    {1133, {"activex.html", nullptr}, {"/TarnovaPlayer.cab", "/setup.jpg", "/backgd.jpg", nullptr}, 265, true},
    {1132, {"wmpviewer.html", "wmpvideo.html"}, {nullptr}, 264, true},
    {1131, {"qtviewer.html", "qtvideo.html"}, {"/brackmoore.mov", nullptr}, 263, false},
    {1222, {"rpviewer.html", "rpvideo.html"}, {nullptr}, 264, true},
    {1223, {"flashviewer.html", "flashvideo.html"}, {"/flashviewer.swf", "/flashskin.swf", nullptr}, 265, false},
    {1224, {"jpgviewer.html", nullptr}, {"/loading.jpg", nullptr}, 264, false},
};

namespace {

// Placeholders of the page texts below.
constexpr const char* kAddress = "@ADDRESS@";
// The @ at both ends keeps a name from matching inside a longer one, so the order of replacement
// does not matter between the ports.
constexpr const char* kWebPort = "@WEBPORT@";
constexpr const char* kRtspPort = "@RTSPPORT@";
constexpr const char* kH264Port = "@H264PORT@";
constexpr const char* kChannels = "@CHANNELS@";

// Leaves the head element open: each page adds its title and scripts and closes it itself.
constexpr const char* kHead = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
                              "<html>\n"
                              "<head>\n";

// Reads the channel from the page's own address; anything but a channel number gives 1, so a
// crafted link cannot write into the page.
constexpr const char* kChannelParam = R"P(function Channel()
{
  var address = document.location.href;
  var at = address.indexOf("Channel=");
  var channel = at < 0 ? 1 : parseInt(address.substring(at + 8), 10);
  return isNaN(channel) || channel < 1 ? 1 : channel;
}
var channel = Channel();
)P";

// A page with the channel list and the frame the video page is loaded into.
std::string ListPage(const char* title, const char* videoPage, int frameHeight)
{
    std::string page = kHead;
    page += "<title>";
    page += title;
    // The raw text breaks off inside a script string, so that the video page's name lands between
    // its quotes. The placeholder for the channel count stays in until BuildViewerPage fills it.
    page += R"P(</title>
<script type="text/javascript">
var chnum=@CHANNELS@;
function ChannelChanged(select)
{
  document.getElementById("videohtml").src = ")P";
    page += videoPage;
    // The name "Channel=" is what kChannelParam searches for in the video page, case included; the
    // two must change together.
    page += R"P(?Channel=" + select.value;
}
</script>
</head>
<body>
<p><select name="channel" id="channel" style="width:320px" onchange="ChannelChanged(this)">
<script type="text/javascript">
for (var i = 1; i <= chnum; i++)
  document.write('<option value="' + i + '">Channel ' + i + '</option>');
</script>
</select></p>
<iframe name="videohtml" id="videohtml" src=")P";
    // The first load carries no channel, so the video page falls back to 1, which is also the
    // option the list starts on.
    page += videoPage;
    page += "\" width=\"320\" height=\"";
    // Has to fit the player in the video page: 260 for the Windows Media object, 240 for the
    // others.
    page += std::to_string(frameHeight);
    page += R"P(" frameborder="0" scrolling="no"></iframe>
</body>
</html>
)P";
    return page;
}

std::string VideoPage(const char* title, const char* streamStart, const std::string& player)
{
    std::string page = kHead;
    page += "<title>";
    page += title;
    page += "</title>\n</head>\n<body>\n<script type=\"text/javascript\">\n";
    // The order matters: this part defines `channel`, the next line builds `stream` from it, and
    // the player's script reads `stream` as it runs.
    page += kChannelParam;
    page += "var stream = \"";
    page += streamStart;
    page += "\" + channel;\n";
    page += player;
    page += "</script>\n</body>\n</html>\n";
    return page;
}

// A single page around the viewer control, with login, layout and paging controls that call its
// methods by name. The calls sit in try blocks, so a browser without the control shows the page
// and its buttons do nothing. Login sets address, port, user and password on the control before
// calling its Login, and uses the H.264 port, not the web port. The names in Layout follow the
// order of the options in the select: index 1, the one preselected, is "SetMenu4". Both background
// pictures have relative names and so must be copied beside the page.
std::string ActiveXPage()
{
    std::string page = kHead;
    page += R"P(<title>TarnovaPlayer Viewer</title>
<style type="text/css">
.C11 { color: #EEF3FA; font-family: Arial, Helvetica, sans-serif; font-size: 12px; }
body { background-color: #336699; margin: 0; }
</style>
<script type="text/javascript">
function Player()
{
  return document.getElementById("TarnovaPlayer");
}
function Call(name)
{
  try { Player()[name](); } catch (e) { }
}
function Login()
{
  try {
    var player = Player();
    player.ServerIpAddr = "@ADDRESS@";
    player.ServerPort = @H264PORT@;
    player.UserName = document.form2.username.value;
    player.PassWord = document.form2.password.value;
    player.Login();
  } catch (e) { }
}
function Logout() { Call("Logout"); }
function PageUp() { Call("SetMenuPageUp"); }
function PageDown() { Call("SetMenuPageDown"); }
function Setup() { Call("Setup"); }
function AudioOut()
{
  try { Player().SetAudioOut(document.form1.audioout.checked ? 1 : 0); } catch (e) { }
}
function Layout()
{
  Call(["SetMenu1", "SetMenu4", "SetMenu6", "SetMenu9", "SetMenu16"][document.form1.layout.selectedIndex]);
}
</script>
</head>
<body>
<table width="982" border="0" cellspacing="0" cellpadding="0" align="center">
<tr>
<td class="C11" width="238" height="568" valign="top" background="setup.jpg" style="background-image:url(setup.jpg)">
<form name="form2" id="form2" action="javascript:void(0)">
<p style="margin:40px 0 0 22px">User name<br /><input type="text" name="username" id="username" maxlength="16" size="16" /><br />
Password<br /><input type="password" name="password" id="password" maxlength="16" size="16" /><br />
<input type="button" value="Login" onclick="Login()" />
<input type="button" value="Logout" onclick="Logout()" /></p>
</form>
<form name="form1" id="form1" action="javascript:void(0)">
<p style="margin:16px 0 0 22px"><select name="layout" id="layout" style="width:180px" onchange="Layout()">
<option>Display One Channel</option>
<option selected="selected">Display Four Channels</option>
<option>Display Six Channels</option>
<option>Display Nine Channels</option>
<option>Display Sixteen Channels</option>
</select><br />
<input type="button" value="PageUp" onclick="PageUp()" />
<input type="button" value="PageDown" onclick="PageDown()" />
<input type="button" value="Setup" onclick="Setup()" /><br />
<input type="checkbox" name="audioout" id="audioout" checked="checked" onclick="AudioOut()" /> AudioOut</p>
</form>
</td>
<td width="744" height="568" valign="top" align="center" background="backgd.jpg" style="background-image:url(backgd.jpg)">
<object id="TarnovaPlayer" classid="clsid:)P";
    // The object element serves browsers that run ActiveX controls; the embed inside it is the
    // fallback for those that use plug-ins. Both get the same user name.
    page += kViewerControlClassId;
    page += "\" codebase=\"";
    page += kViewerControlCodebase;
    page += R"P(" style="width:704px;height:528px;margin-top:20px">
<param name="UserName" value=")P";
    page += kViewerControlUser;
    page += R"P(" />
<embed type="application/octet-stream" width="704" height="528" BGCOLOR="#111111" UserName=")P";
    page += kViewerControlUser;
    page += "\" pluginspage=\"";
    page += kViewerControlPluginPage;
    page += R"P("></embed>
</object>
</td>
</tr>
</table>
</body>
</html>
)P";
    return page;
}

// The object is written by document.write because its stream address is known only once the script
// has read the channel. The C++ text closes the script's quote around the class id, so the pieces
// must keep their quotes paired.
std::string WmpVideoPage()
{
    std::string player = "document.write('<object id=\"WmpViewer\" classid=\"clsid:";
    player += kWmpClassId;
    player += R"P(" width="320" height="260">');
document.write('<param name="filename" value="' + stream + '" />');
document.write('<param name="AutoStart" value="true" />');
document.write('<param name="AllowChangeDisplaySize" value="false" />');
document.write('<param name="ShowControls" value="false" />');
document.write('<param name="ShowStatusBar" value="true" />');
document.write('<embed type="application/x-mplayer2" src="' + stream + '" width="320" height="260" autostart="true" showcontrols="false" showstatusbar="true"></embed>');
document.write('</object>');
)P";
    // The stream comes over HTTP from the web port, unlike the QuickTime and RealPlayer pages,
    // which use RTSP.
    return VideoPage("wmp video", "http://@ADDRESS@:@WEBPORT@/video.asf?ch=", player);
}

// QuickTime opens the small movie named in src to start its plug-in and then plays QTSRC instead,
// here the live stream. The movie has a relative name, which is why the export's row copies it
// beside the page.
std::string QtVideoPage()
{
    std::string player = "document.write('<object id=\"QtVideo\" classid=\"clsid:";
    player += kQuickTimeClassId;
    player += "\" codebase=\"";
    player += kQuickTimeCodebase;
    player += R"P(" style="width:320px;height:240px">');
document.write('<param name="src" value="brackmoore.mov" />');
document.write('<param name="QTSRC" value="' + stream + '" />');
document.write('<param name="bgcolor" value="#1669AB" />');
document.write('<param name="scale" value="Tofit" />');
document.write('<param name="Controller" value="True" />');
document.write('<param name="AutoPlay" value="True" />');
document.write('<embed SRC="brackmoore.mov" QTSRC="' + stream + '" width="320" height="240" type="video/quicktime" BGCOLOR="#1669AB" scale="Tofit" CONTROLLER="True" AUTOPLAY="True" pluginspage=")P";
    player += kQuickTimePluginPage;
    player += R"P("></embed>');
document.write('</object>');
)P";
    return VideoPage("qt video", "rtsp://@ADDRESS@:@RTSPPORT@/live.sdp?ch=", player);
}

// Plays the same RTSP address as the QuickTime page. The IMAGEWINDOW setting shows the picture
// alone, without RealPlayer's buttons, so AUTOSTART has to begin the playback.
std::string RpVideoPage()
{
    std::string player = "document.write('<object id=\"RpViewer\" classid=\"clsid:";
    player += kRealPlayerClassId;
    player += R"P(" style="width:320px;height:240px">');
document.write('<param name="SRC" value="' + stream + '" />');
document.write('<param name="AUTOSTART" value="true" />');
document.write('<param name="CONTROLS" value="IMAGEWINDOW" />');
document.write('<param name="CONSOLE" value="clip1" />');
document.write('<param name="MAINTAINASPECT" value="false" />');
document.write('<param name="BACKGROUNDCOLOR" value="#1669AB" />');
document.write('<embed type="audio/x-pn-realaudio-plugin" src="' + stream + '" width="320" height="240" AUTOSTART="true" CONTROLS="ImageWindow" CONSOLE="clip1" BACKGROUNDCOLOR="#111111"></embed>');
document.write('</object>');
)P";
    return VideoPage("real video", "rtsp://@ADDRESS@:@RTSPPORT@/live.sdp?ch=", player);
}

std::string FlashVideoPage()
{
    // Built once and given to both the param and the embed. The list is split at each "&"; the
    // stream address has the single parameter ch and so no "&" of its own that would cut it short.
    std::string player = R"P(var vars = "&MM_ComponentVersion=1&skinName=flashskin&streamName=" + stream + "&autoPlay=true&autoRewind=false";
document.write('<object classid="clsid:)P";
    player += kFlashClassId;
    player += "\" codebase=\"";
    player += kFlashCodebase;
    // The player movie is loaded by its relative name, so it has to lie beside the page, as the
    // export's row arranges.
    player += R"P(" width="320" height="240" id="FlashVideo">');
document.write('<param name="movie" value="flashviewer.swf" />');
document.write('<param name="salign" value="lt" />');
document.write('<param name="quality" value="high" />');
document.write('<param name="bgcolor" value="000000" />');
document.write('<param name="scale" value="noscale" />');
document.write('<param name="FlashVars" value="' + vars + '" />');
document.write('<embed src="flashviewer.swf" flashvars="' + vars + '" quality="high" scale="noscale" width="320" height="240" name="FlashVideo" salign="LT" type="application/x-shockwave-flash" pluginspage=")P";
    player += kFlashPluginPage;
    player += R"P("></embed>');
document.write('</object>');
)P";
    return VideoPage("flash video", "http://@ADDRESS@:@WEBPORT@/video.flv?ch=", player);
}

// Shows live video as a chain of single pictures. Loading one picture schedules the next after 40
// ms, a failed one after a second, so there is one request at a time and at most 25 pictures a
// second. The random `uniq` makes each address new, which keeps the browser from showing a cached
// picture. A new channel needs no restart: the next request reads `chno`.
std::string JpegPage()
{
    std::string page = kHead;
    page += R"P(<title>Jpg Viewer</title>
<script type="text/javascript">
var chnum=@CHANNELS@;
var chno=1;
function Next(delay)
{
  window.setTimeout(function () {
    document.getElementById("jpgviewer").src = "http://@ADDRESS@:@WEBPORT@/video.jpg?ch=" + chno + "&uniq=" + Math.random();
  }, delay);
}
</script>
</head>
<body>
<p><img name="jpgviewer" id="jpgviewer" src="http://@ADDRESS@:@WEBPORT@/loading.jpg" width="320" height="240" alt="" onload="Next(40)" onerror="Next(1000)" /></p>
<p><select name="channel" id="channel" style="width:320px" onchange="chno = this.value">
<script type="text/javascript">
for (var i = 1; i <= chnum; i++)
  document.write('<option value="' + i + '">Channel ' + i + '</option>');
</script>
</select></p>
</body>
</html>
)P";
    return page;
}

// Ties a page's file name to the function that makes its text, placeholders still in it. The
// lambdas in the table capture nothing and so convert to this plain function pointer.
struct TPAGE_MAKER
{
    const char* name;
    std::string (*make)();
};

// The names given to ListPage must be those of the video pages here, since the frame loads them by
// relative name from the same folder.
const TPAGE_MAKER kPages[] = {
    {"activex.html", ActiveXPage},
    {"wmpviewer.html", [] { return ListPage("Wmp Viewer", "wmpvideo.html", 260); }},
    {"wmpvideo.html", WmpVideoPage},
    {"qtviewer.html", [] { return ListPage("Qt Viewer", "qtvideo.html", 240); }},
    {"qtvideo.html", QtVideoPage},
    {"rpviewer.html", [] { return ListPage("Real Viewer", "rpvideo.html", 240); }},
    {"rpvideo.html", RpVideoPage},
    {"flashviewer.html", [] { return ListPage("Flash Viewer", "flashvideo.html", 240); }},
    {"flashvideo.html", FlashVideoPage},
    {"jpgviewer.html", JpegPage},
};

void ReplaceAll(std::string& text, const char* placeholder, const std::string& value)
{
    const size_t length = std::strlen(placeholder);
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, length, value);
}

} // namespace

// Returns a pointer into the static table, valid for the whole run, or null for a button without
// an export; RunViewerExport answers that with an empty message.
const TVIEWER_EXPORT* FindViewerExport(UINT buttonId)
{
    for (const TVIEWER_EXPORT& entry : g_ViewerExports)
        if (entry.buttonId == buttonId)
            return &entry;
    return nullptr;
}

std::string BuildViewerPage(const char* name, const TVIEWER_PAGE_SETTINGS& settings)
{
    for (const TPAGE_MAKER& maker : kPages) {
        // The null test comes before strcmp, which must not be given a null pointer.
        if (name == nullptr || std::strcmp(maker.name, name) != 0)
            continue;
        std::string page = maker.make();
        // Every placeholder is tried on every page; one that a page does not use is simply not
        // found.
        ReplaceAll(page, kAddress, settings.address);
        ReplaceAll(page, kWebPort, std::to_string(settings.webPort));
        ReplaceAll(page, kRtspPort, std::to_string(settings.rtspPort));
        ReplaceAll(page, kH264Port, std::to_string(settings.h264Port));
        ReplaceAll(page, kChannels, std::to_string(settings.channelCount));
        return page;
    }
    // No such page: the caller gets an empty text, not an error.
    return {};
}

// Lists the pages first, then the copies. For button 1131 and the folder "/rec" that is
// "/rec/qtviewer.html" after the lead, then "/rec/qtvideo.html" and "/rec/brackmoore.mov" on lines
// of their own. It works from the table alone and checks nothing on disk, so it is meant for an
// export that succeeded.
std::string FormatViewerExportMessage(const TVIEWER_EXPORT& entry, const std::string& folder,
                                      const std::string& lead, const std::string& closing)
{
    std::string text = lead;
    bool first = true;
    auto addFile = [&](const char* name) {
        if (name == nullptr)
            return;
        // The first name follows the lead on its line; later ones start a new, indented line.
        text += first ? " " : "\r\n              ";
        first = false;
        text += folder;
        text += '/';
        // Copies are stored as URLs with a leading slash, pages without one; dropping it avoids a
        // double slash.
        text += name[0] == '/' ? name + 1 : name;
    };
    for (const char* page : entry.pages)
        addFile(page);
    for (const char* copy : entry.copies)
        addFile(copy);
    // One line end finishes the last name; the second leaves the blank line.
    text += entry.blankLineBeforeClosing ? "\r\n\r\n" : "\r\n";
    text += closing;
    return text;
}
