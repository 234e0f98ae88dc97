// The picture-settings panel: brightness, contrast, saturation and hue of the selected channel,
// each a byte of the channel's packed image value (brightness | contrast << 8 | saturation << 16 |
// hue << 24), changed by slider, by one step, or back to the defaults. A local device takes the
// values through its video processing amplifier, a camera through its image requests. Every
// accepted change goes into the channel, its recording record's `videocolor` (written to the INI
// at shutdown) and the event log.
#pragma once

#include "view/SidePanelDlg.h"

class CSkinButton;
class CSkinSlider;

constexpr UINT IMAGE_ADJUST_TEMPLATE = 357;
constexpr UINT IDC_IMAGE_BRIGHTNESS_DOWN = 1129; // then up, and the same for the other three
constexpr UINT IDC_IMAGE_HUE_UP = 1136;
constexpr UINT IDC_IMAGE_RESET = 1137;
constexpr UINT IDC_IMAGE_FIRST_LABEL = 1170; // 1170 + k shows byte k
constexpr UINT IDC_IMAGE_FIRST_NAME = 1174;  // the name above slider k

// Byte k (0 brightness ... 3 hue) of a packed image value, and the value with byte k replaced.
constexpr BYTE ImageByte(DWORD packed, int k)
{
    return static_cast<BYTE>(packed >> (8 * k));
}
constexpr DWORD WithImageByte(DWORD packed, int k, BYTE value)
{
    return (packed & ~(0xFFu << (8 * k))) | (static_cast<DWORD>(value) << (8 * k));
}

class CImageAdjustDlg : public CSidePanelDlg
{
public:
    explicit CImageAdjustDlg(IVideoGridOwner* owner, QWidget* parent = nullptr);
    ~CImageAdjustDlg() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;

    // The selected channel's four values into the labels and sliders.
    void ShowChannelValues();
    // A slider released at `value`: that setting of the selected channel.
    void ApplyValue(CSkinSlider* slider, BYTE value);

    void OnBrightnessDown();
    void OnBrightnessUp();
    void OnContrastDown();
    void OnContrastUp();
    void OnSaturationDown();
    void OnSaturationUp();
    void OnHueDown();
    void OnHueUp();
    void OnResetDefaults();
    // A camera's answer to a setting or the reset: accepted, shown (when its channel is still the
    // selected one) and logged; a refused setting changes nothing.
    LRESULT OnCameraImageSet(WPARAM wParam, LPARAM lParam);

    CSkinSlider* Slider(int k) const { return m_sliders[k]; }
    CSkinButton* Button(UINT id) const;

protected:
    static const TDIALOG_MSGMAP messageMap;

private:
    // One press of the minus or plus button of byte k.
    void Step(int k, int delta);
    // Byte k of `packed` to the channel: a device takes it at once, a camera answers later.
    void Apply(CChannel& channel, int k, DWORD packed, bool moveSlider);
    // An accepted value: shown, held by the channel and its record, logged.
    void Accept(CChannel& channel, int k, DWORD packed, bool moveSlider);
    // The values after a reset: shown, into the record, logged.
    void ShowReset(CChannel& channel, DWORD packed);

    CSkinSlider* m_sliders[4] = {};
    CSkinButton* m_buttons[9] = {};
};
