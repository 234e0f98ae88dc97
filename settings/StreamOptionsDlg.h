// The stream options of a camera of the table: its stream path, stream kind, RTSP port and the
// picture, sound and PTZ options, handed in and back as two flag bytes. It stores nothing; the
// channel sources dialog writes the results into its working record.
#pragma once

#include "platform/ui/Dialog.h"

#include <string>

constexpr UINT STREAM_OPTIONS_TEMPLATE = 309;
constexpr int IDC_STREAM_PATH = 1079;
constexpr int IDC_STREAM_KIND = 1047;
constexpr int IDC_STREAM_KIND_2 = 1048;
constexpr int IDC_STREAM_KIND_3 = 1235;
constexpr int IDC_STREAM_RTSP_PORT = 1080;
constexpr int IDC_PAN_REVERSE = 1011;
constexpr int IDC_TILT_REVERSE = 1012;
constexpr int IDC_PICTURE_UPSIDE_DOWN = 1023;
constexpr int IDC_PICTURE_MIRROR = 1025;
constexpr int IDC_STREAM_AUDIO = 1014;
constexpr int IDC_PICTURE_SIZE = 1226;
constexpr int STREAM_PATH_MAX_CHARS = 100;

// Option flags.
constexpr BYTE STREAM_OPT_UPSIDE_DOWN = 1;
constexpr BYTE STREAM_OPT_MIRROR = 2;
constexpr BYTE STREAM_OPT_AUDIO = 4;
constexpr BYTE STREAM_OPT_SIZE = 8;
// PTZ flags.
constexpr BYTE STREAM_PTZ_TILT_REVERSE = 1;
constexpr BYTE STREAM_PTZ_PAN_REVERSE = 2;

class CStreamOptionsDlg : public CDialog
{
public:
    CStreamOptionsDlg(const char* path, BYTE streamKind, UINT rtspPort, WORD modelKey, BYTE optionFlags,
                      BYTE ptzFlags, QWidget* parent = nullptr);

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // path: at least 128 bytes; the text is cut on a character boundary to fit.
    void GetResult(char* path, BYTE* streamKind, UINT* rtspPort, BYTE* optionFlags, BYTE* ptzFlags) const;

    WORD m_nModelKey;
    std::string m_strPath;
    int m_nStreamKind;
    UINT m_nRtspPort;
    int m_bPanReverse;
    int m_bTiltReverse;
    int m_bUpsideDown;
    int m_bMirror;
    int m_bAudio;
    int m_nPictureSize;
};
