// The channel sources dialog: per channel a local capture device (size, rate, input, sound), a
// camera of the built-in table with its stream options, or another station. It edits a working
// copy of the channel count and the 32 channel records; only the store button (1004) copies it
// back and ends with IDOK. Enter, the close button and Esc store nothing.
#pragma once

#include "core/ChannelRecords.h"
#include "core/SettingsRecords.h"
#include "platform/ui/Dialog.h"

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

class CSkinButton;
class CSkinListCtrl;

constexpr UINT CAMERA_SETUP_TEMPLATE = 131;

enum : int
{
    IDC_CHANNEL_COUNT = 1003,
    IDC_STORE_CHANNELS = 1004,
    IDC_CHANNEL_LIST = 1005,
    IDC_APPLY_COUNT = 1006,
    IDC_SOURCE_LOCAL = 1007,
    IDC_SOURCE_NETWORK = 1008,
    IDC_VIDEO_DEVICE = 1009,
    IDC_AUDIO_DEVICE = 1010,
    IDC_HOST = 1011,
    IDC_REMOTE_CHANNEL = 1012,
    IDC_USER_NAME = 1013,
    IDC_PASSWORD = 1014,
    IDC_CHANNEL_SELECT = 1015,
    IDC_CLEAR_CHANNEL = 1018,
    IDC_REMOTE_CHANNEL_SPIN = 1019,
    IDC_PICTURE_SIZES = 1020,
    IDC_TOGGLE_CHANNEL = 1021,
    IDC_FRAME_RATE = 1024,
    IDC_VIDEO_INPUT = 1026,
    IDC_PORT = 1078,
    IDC_NET_DOMAIN = 1079,
    IDC_IP_CAMERA = 1080,
    IDC_DEVICE_PROPERTIES = 1128,
    IDC_STREAM_OPTIONS = 1129,
    IDC_SEARCH_CAMERAS = 1131,
    IDC_CAMERA_BRAND = 1228,
    IDC_CAMERA_MODEL = 1236,
    IDC_ADDRESS_LABEL = 1247,
};

// The working copy: filled when the dialog opens, read and written only by it and by the camera
// search it opens, stored by button 1004.
extern BYTE g_WorkChConfigNum;
extern TCHANNEL_CONFIG g_WorkChannelConfig[MAX_CHANNELS];

// What the dialog asks of the capture module; tests may put a scripted set in its place.
struct TCAPTURE_DEVICE_QUERY
{
    BYTE (*getDeviceCount)();
    int (*isVideoDevice)(int32_t device);
    int (*getDeviceInputs)(int32_t device, char* name, int nameSize, BYTE* inputs, int inputsSize);
    int (*getVideoDevSizes)(int32_t device, BYTE* entries, int32_t capacityBytes);
    int (*showPropertyPage)(int32_t device, void* owner);
};
// Null restores the capture module's own functions.
void SetCameraSetupCaptureQuery(const TCAPTURE_DEVICE_QUERY* query);

struct TDEVICE_SIZE
{
    WORD width;
    WORD height;
    WORD minRate;
    WORD maxRate;
};

constexpr int DEVICE_LIST_MAX = 64;

// One local video device of the device combo: its sizes (ascending by width, then height) and
// the names of its inputs, at most 64 of each.
struct TDEVICE_SIZE_LIST
{
    BYTE device = 0;
    std::vector<TDEVICE_SIZE> sizes;
    std::vector<std::string> inputs;
};

// Sorts by repeated passes over adjacent pairs, swapping when the first is wider, or as wide and
// at least as high.
void SortDeviceSizes(std::vector<TDEVICE_SIZE>* sizes);

class CCameraSetupDlg : public CDialog
{
public:
    explicit CCameraSetupDlg(QWidget* parent = nullptr);
    ~CCameraSetupDlg() override;

    const TDIALOG_MSGMAP* GetMessageMap() const override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Enter and the close button: nothing is stored, the result is IDCANCEL.
    void OnOK() override;
    void OnCancel() override;
    const TCTLCOLOR_RULE* OnCtlColorItem(const QWidget* control, UINT kind) const override;

    void FillBrandCombo();
    void FillCaptureDevices();
    void FillResolutions();
    void FillFrameRates();
    void FillChannelList();
    void SaveChannelFields();
    void LoadChannelFields();

    // Handlers.
    void OnApply();
    void OnChannelCount();
    void OnSourceKind();
    void OnVideoDeviceSelect();
    void OnFieldChange();
    void OnHostChange();
    void OnRemoteChannelChange();
    void OnPortChange();
    void OnChannelSelect();
    void OnClearChannel();
    void OnToggleChannel();
    void OnNetDomainCheck();
    void OnIpCameraCheck();
    void OnDeviceProperties();
    void OnStreamOptions();
    void OnSearchCameras();
    void OnBrandSelect();
    void OnModelSelect();
    LRESULT OnRemoteChannelSpin(WPARAM id, LPARAM delta);
    void OnListClick();
    void OnListKeyDown(int key);

    const std::vector<TDEVICE_SIZE_LIST>& SizeLists() const { return m_SizeLists; }
    CSkinListCtrl* ChannelList() const { return m_pList; }

    // Stream options of the camera being edited.
    std::string m_strAccessName;
    BYTE m_nAccessMode = 0;
    int32_t m_nRtspPort = 554;
    int32_t m_nVidReverse = 0;
    int32_t m_nVidMirror = 0;
    int32_t m_nAudioAsf = 0;
    int32_t m_nPanReverse = 0;
    int32_t m_nTiltReverse = 0;
    int32_t m_nVidSize = 0;

    // Exchanged with the controls.
    int m_nSourceKind = 0;
    UINT m_nRemoteChannel = 1;
    UINT m_nPort = 17518;
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strHost;
    int m_bNetDomain = 0;
    int m_bIpCamera = 0;

protected:
    static const TDIALOG_MSGMAP messageMap;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Controls set by the dialog itself report nothing while this is above 0.
    struct CQuiet
    {
        explicit CQuiet(CCameraSetupDlg* dlg) : m_dlg(dlg) { ++m_dlg->m_nQuiet; }
        ~CQuiet() { --m_dlg->m_nQuiet; }
        CCameraSetupDlg* m_dlg;
    };
    bool Quiet() const { return m_nQuiet > 0; }
    // The control values without the validation messages: a number being typed stays as it was.
    void TakeValues();
    void ShowValues();
    int SelectedChannel() const;
    bool ValidBrandAndModel(int* brand, int* model) const;
    void FreeSizeLists();

    QImage m_Background;
    std::vector<TDEVICE_SIZE_LIST> m_SizeLists;
    CSkinButton* m_pStreamOptions = nullptr;
    CSkinListCtrl* m_pList = nullptr;
    int m_nQuiet = 0;
    bool m_bLoading = false;
};
