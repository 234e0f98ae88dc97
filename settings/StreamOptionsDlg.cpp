/*
 * Lets the user edit a camera's stream options and hands them back as values. The constructor
 * unpacks the two flag bytes into members, OnInitDialog locks the controls the camera does not
 * leave open, DoDataExchange moves members to and from controls, and GetResult packs the members
 * again. GetResult reads members, not controls, so they must have been exchanged first.
 */
#include "settings/StreamOptionsDlg.h"

#include "core/TextField.h"
#include "platform/ui/DataExchange.h"
#include "sources/CameraTable.h"

namespace {

// The one brand whose first two models stream H.264 with sound always on.
constexpr char kH264Brand[] = "KORVEX";
constexpr BYTE kFixedStreamKind = 3;

int Bit(BYTE flags, BYTE bit)
{
    return (flags & bit) != 0 ? 1 : 0;
}

} // namespace

CStreamOptionsDlg::CStreamOptionsDlg(const char* path, BYTE streamKind, UINT rtspPort, WORD modelKey,
                                     BYTE optionFlags, BYTE ptzFlags, QWidget* parent)
    : CDialog(STREAM_OPTIONS_TEMPLATE, parent), m_nModelKey(modelKey), m_strPath(path != nullptr ? path : ""),
      m_nStreamKind(streamKind), m_nRtspPort(rtspPort), m_bPanReverse(Bit(ptzFlags, STREAM_PTZ_PAN_REVERSE)),
      m_bTiltReverse(Bit(ptzFlags, STREAM_PTZ_TILT_REVERSE)), m_bUpsideDown(Bit(optionFlags, STREAM_OPT_UPSIDE_DOWN)),
      m_bMirror(Bit(optionFlags, STREAM_OPT_MIRROR)), m_bAudio(Bit(optionFlags, STREAM_OPT_AUDIO)),
      m_nPictureSize(Bit(optionFlags, STREAM_OPT_SIZE))
{
}

void CStreamOptionsDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, IDC_STREAM_PATH, m_strPath);
    DDV_MaxChars(pDX, m_strPath, STREAM_PATH_MAX_CHARS);
    DDX_Radio(pDX, IDC_STREAM_KIND, m_nStreamKind);
    DDX_Text(pDX, IDC_STREAM_RTSP_PORT, m_nRtspPort);
    DDX_Check(pDX, IDC_PAN_REVERSE, m_bPanReverse);
    DDX_Check(pDX, IDC_TILT_REVERSE, m_bTiltReverse);
    DDX_Check(pDX, IDC_PICTURE_UPSIDE_DOWN, m_bUpsideDown);
    DDX_Check(pDX, IDC_PICTURE_MIRROR, m_bMirror);
    DDX_Check(pDX, IDC_STREAM_AUDIO, m_bAudio);
    DDX_CBIndex(pDX, IDC_PICTURE_SIZE, m_nPictureSize);
}

BOOL CStreamOptionsDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The low byte of the key is the model within its brand.
    const int model = m_nModelKey & 0xFF;
    if (IsCameraBrand(m_nModelKey, kH264Brand) && (model == 0 || model == 1)) {
        GetDlgItem(IDC_PICTURE_SIZE)->setEnabled(false);
        GetDlgItem(IDC_STREAM_AUDIO)->setEnabled(false);
        m_bAudio = 1;
    }
    for (int id : {IDC_STREAM_KIND, IDC_STREAM_KIND_2, IDC_STREAM_KIND_3, IDC_STREAM_RTSP_PORT})
        GetDlgItem(id)->setEnabled(false);
    // Replaces the kind the caller passed in, in step with the disabled controls above.
    m_nStreamKind = kFixedStreamKind;
    // Shows the members changed here; otherwise the next read of the controls would bring the old
    // values back.
    UpdateData(FALSE);
    return TRUE;
}

void CStreamOptionsDlg::GetResult(char* path, BYTE* streamKind, UINT* rtspPort, BYTE* optionFlags,
                                  BYTE* ptzFlags) const
{
    CopyTextField(path, CAMERA_STREAM_PATH_SIZE, m_strPath);
    *streamKind = static_cast<BYTE>(m_nStreamKind);
    *rtspPort = m_nRtspPort;
    // Built from zero, so bits without a member are not carried over. Upside down with sound gives
    // 1 + 4 = 5.
    BYTE options = 0;
    if (m_bUpsideDown)
        options |= STREAM_OPT_UPSIDE_DOWN;
    if (m_bMirror)
        options |= STREAM_OPT_MIRROR;
    if (m_bAudio)
        options |= STREAM_OPT_AUDIO;
    if (m_nPictureSize == 1)
        options |= STREAM_OPT_SIZE;
    BYTE ptz = 0;
    if (m_bTiltReverse)
        ptz |= STREAM_PTZ_TILT_REVERSE;
    if (m_bPanReverse)
        ptz |= STREAM_PTZ_PAN_REVERSE;
    *optionFlags = options;
    *ptzFlags = ptz;
}
