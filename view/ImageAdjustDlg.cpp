/*
 * Lets the user change four one-byte picture settings that travel together in one packed DWORD.
 * Buttons enter through the message map and Step, sliders through ApplyValue, and both meet in
 * Apply with a byte number k from 0 to 3. A local device answers at once and Apply goes straight
 * on to Accept; a camera is only sent a request, and its answer comes back later as
 * UM_CAMERA_IMAGE_SET, which then calls Accept. The same k indexes the sliders, value labels,
 * parameter codes and log texts, so their orders must agree.
 */
#include "view/ImageAdjustDlg.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/CameraCodes.h"
#include "core/EventLog.h"
#include "core/GuiSizes.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/StationGlobals.h"
#include "platform/LangStrings.h"
#include "view/controls/SkinButton.h"
#include "view/controls/SkinSlider.h"

#include <atomic>
#include <string>

namespace {

constexpr UINT kResetText = 352;
// Texts 348 to 351 belong to bytes 0 to 3, in the order of the packed value.
constexpr UINT kFirstChangeText = 348; // + k

// Bitmaps and tips of the nine buttons, in control order 1129 ... 1137.
struct TIMAGE_BUTTON
{
    UINT normal, hover, pressed;
};
constexpr TIMAGE_BUTTON kMinus = {157, 158, 159};
constexpr TIMAGE_BUTTON kPlus = {160, 161, 156};
constexpr TIMAGE_BUTTON kReset = {253, 254, 252};
constexpr UINT kButtonTips[9] = {120, 121, 122, 123, 124, 125, 126, 127, 128};

// Placement: (x, y, width, height) at GUI size 0 and at the larger sizes.
struct TPLACE
{
    UINT id;
    int x0, y0, w0, h0;
    int x, y, w, h;
};
// Rows are 28 units apart at the smallest size and 39 at the others, the same spacing that
// SliderRect uses; change both together or the sliders drift away from their buttons.
constexpr TPLACE kPlaces[] = {
    {1129, 3, 10, 8, 16, 3, 16, 8, 16},     {1130, 108, 10, 8, 16, 108, 16, 8, 16},
    {1170, 78, 0, 24, 9, 78, 3, 24, 10},     {1131, 3, 38, 8, 16, 3, 55, 8, 16},
    {1132, 108, 38, 8, 16, 108, 55, 8, 16},  {1171, 78, 27, 24, 10, 78, 41, 24, 10},
    {1133, 3, 66, 8, 16, 3, 94, 8, 16},      {1134, 108, 66, 8, 16, 108, 94, 8, 16},
    {1172, 78, 55, 24, 10, 78, 81, 24, 10},  {1135, 3, 94, 8, 16, 3, 133, 8, 16},
    {1136, 108, 94, 8, 16, 108, 133, 8, 16}, {1173, 78, 83, 24, 10, 78, 120, 24, 10},
    {1137, 57, 112, 47, 13, 57, 158, 47, 13},
    // The names beside the values move with them.
    {1174, 13, 0, 62, 9, 13, 3, 62, 10},     {1175, 13, 27, 62, 10, 13, 41, 62, 10},
    {1176, 13, 55, 62, 10, 13, 81, 62, 10},  {1177, 13, 83, 62, 10, 13, 120, 62, 10},
};

constexpr UINT kSliderTrack = 313, kSliderFill = 312, kSliderThumb = 314;
constexpr int kSliderMargin = 6;

// Indexed by byte number; OnCameraImageSet searches it in reverse to get from a parameter code
// back to k.
constexpr BYTE kImageParams[4] = {IMAGE_PARAM_BRIGHTNESS, IMAGE_PARAM_CONTRAST, IMAGE_PARAM_SATURATION,
                                  IMAGE_PARAM_HUE};

QRect SliderRect(int k, bool smallest)
{
    // (13, 9 + 28k)-(106, 26 + 28k) at the smallest size, (13, 15 + 39k)-(106, 32 + 39k) else.
    const int top = smallest ? 9 + 28 * k : 15 + 39 * k;
    // In Qt the second point belongs to the rectangle, hence 105 and top + 16 for a slider 93 wide
    // and 17 high. At the smallest size k = 2 covers rows 65 to 81.
    return QRect(QPoint(13, top), QPoint(105, top + 16));
}

// The record's `videocolor` is read by the shutdown and written by the capture attach too.
void StoreVideoColor(int index, DWORD packed)
{
    // An atomic_ref protects only against accesses that are atomic too, so other threads must
    // reach this field the same way while it is shared.
    std::atomic_ref<DWORD>(g_RecordConfig[index].videocolor).store(packed);
}

using D = CImageAdjustDlg;
const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(1129, &D::OnBrightnessDown), OnCommandEntry(1130, &D::OnBrightnessUp),
    OnCommandEntry(1131, &D::OnContrastDown),   OnCommandEntry(1132, &D::OnContrastUp),
    OnCommandEntry(1133, &D::OnSaturationDown), OnCommandEntry(1134, &D::OnSaturationUp),
    OnCommandEntry(1135, &D::OnHueDown),        OnCommandEntry(1136, &D::OnHueUp),
    OnCommandEntry(IDC_IMAGE_RESET, &D::OnResetDefaults),
    OnMessageEntry(UM_CAMERA_IMAGE_SET, &D::OnCameraImageSet),
};

} // namespace

const TDIALOG_MSGMAP CImageAdjustDlg::messageMap = {&CDialog::messageMap, kEntries,
                                                    sizeof kEntries / sizeof kEntries[0]};

CImageAdjustDlg::CImageAdjustDlg(IVideoGridOwner* owner, QWidget* parent)
    : CSidePanelDlg(IMAGE_ADJUST_TEMPLATE, owner, parent)
{
}

CImageAdjustDlg::~CImageAdjustDlg() = default;

const TDIALOG_MSGMAP* CImageAdjustDlg::GetMessageMap() const
{
    return &messageMap;
}

void CImageAdjustDlg::DoDataExchange(CDataExchange*)
{
    // The nine control ids are consecutive, so i is both the offset from the first id and the
    // array index; Button relies on the same mapping.
    for (UINT i = 0; i < 9; ++i)
        m_buttons[i] = SubclassDlgItem<CSkinButton>(static_cast<int>(IDC_IMAGE_BRIGHTNESS_DOWN + i));
}

CSkinButton* CImageAdjustDlg::Button(UINT id) const
{
    // The range test comes before the unsigned subtraction, so a foreign id yields null instead of
    // a huge index. Id 1131 gives m_buttons[2].
    return id >= IDC_IMAGE_BRIGHTNESS_DOWN && id <= IDC_IMAGE_RESET ? m_buttons[id - IDC_IMAGE_BRIGHTNESS_DOWN]
                                                                    : nullptr;
}

BOOL CImageAdjustDlg::OnInitDialog()
{
    CSidePanelDlg::OnInitDialog();
    QFont small = font();
    small.setPixelSize(9);
    setFont(small);

    for (UINT i = 0; i < 9; ++i) {
        CSkinButton* button = m_buttons[i];
        if (button == nullptr)
            continue;
        // Even positions are minus buttons and odd ones plus buttons; the reset button at 8 is
        // even as well, so it has to be tested first.
        const TIMAGE_BUTTON& look = i == 8 ? kReset : (i % 2 == 0 ? kMinus : kPlus);
        button->SetBitmaps(look.normal, look.hover, look.pressed, 0);
        button->SetCursorAndTip(Cursor(), kButtonTips[i]);
    }
    const bool smallest = g_GuiSizeIndex == 0;
    for (const TPLACE& p : kPlaces) {
        if (QWidget* control = GetDlgItem(static_cast<int>(p.id))) {
            control->setGeometry(smallest ? QRect(p.x0, p.y0, p.w0, p.h0) : QRect(p.x, p.y, p.w, p.h));
            control->show();
        }
    }
    for (int k = 0; k < 4; ++k) {
        // The dialog is passed as parent, and the pointer is also kept at index k, which is how
        // ApplyValue later tells which setting a slider stands for.
        auto* slider = new CSkinSlider(this);
        slider->SetBitmaps(kSliderTrack, kSliderFill, kSliderThumb, kSliderMargin, kSliderMargin);
        // The range matches one byte, so a position needs no scaling.
        slider->SetRange(255);
        slider->Create(SliderRect(k, smallest), this);
        m_sliders[k] = slider;
    }
    return TRUE;
}

void CImageAdjustDlg::ShowChannelValues()
{
    CChannel* channel = SelectedChannel();
    if (channel == nullptr)
        return;
    // Read once, so all four labels and sliders show the same state of the channel.
    const DWORD packed = channel->GetImageValue();
    for (int k = 0; k < 4; ++k) {
        SetDlgItemText(static_cast<int>(IDC_IMAGE_FIRST_LABEL + k), std::to_string(ImageByte(packed, k)));
        if (m_sliders[k] != nullptr)
            m_sliders[k]->SetPos(ImageByte(packed, k));
    }
}

void CImageAdjustDlg::Apply(CChannel& channel, int k, DWORD packed, bool moveSlider)
{
    if (channel.IsLocalDevice()) {
        // A device that refuses answers 0: all four values become 0, as the device now has them.
        Accept(channel, k, SetVideoProcAmp(channel.GetCaptureDevice(), packed), moveSlider);
        return;
    }
    // The camera's answer (UM_CAMERA_IMAGE_SET) accepts the value; until then the panel shows what
    // it had.
    SetCameraImageParam(channel, kImageParams[k], ImageByte(packed, k));
}

// For a camera this runs some time after the request, when another channel may be selected. The
// controls are therefore touched only if the indexes match, while the channel, its record and the
// log are updated in either case.
void CImageAdjustDlg::Accept(CChannel& channel, int k, DWORD packed, bool moveSlider)
{
    const int index = channel.GetChannelIndex();
    const BYTE shown = ImageByte(packed, k);
    if (index == SelectedIndex()) {
        SetDlgItemText(static_cast<int>(IDC_IMAGE_FIRST_LABEL + k), std::to_string(shown));
        // A slider the user has just moved is left alone; after a button press or a camera's
        // answer it has to follow the value.
        if (moveSlider && m_sliders[k] != nullptr)
            m_sliders[k]->SetPos(shown);
    }
    channel.SetImageValue(packed);
    StoreVideoColor(index, packed);
    // Channel indexes start at 0, but the log gets them counted from 1.
    WriteEventLog(EVENTLOG_SYSTEM, index + 1, FormatLangString(kFirstChangeText + k, index + 1, std::to_string(shown)));
}

// Does not write to the channel itself: the caller must make sure that it already holds `packed`.
void CImageAdjustDlg::ShowReset(CChannel& channel, DWORD packed)
{
    const int index = channel.GetChannelIndex();
    StoreVideoColor(index, packed);
    std::string texts[4];
    for (int k = 0; k < 4; ++k) {
        texts[k] = std::to_string(ImageByte(packed, k));
        // The skip comes after the text is built because the log line below needs all four values
        // even when the channel is not on screen.
        if (index != SelectedIndex())
            continue;
        SetDlgItemText(static_cast<int>(IDC_IMAGE_FIRST_LABEL + k), texts[k]);
        if (m_sliders[k] != nullptr)
            m_sliders[k]->SetPos(ImageByte(packed, k));
    }
    WriteEventLog(EVENTLOG_SYSTEM, index + 1,
                  FormatLangString(kResetText, index + 1, texts[0], texts[1], texts[2], texts[3]));
}

LRESULT CImageAdjustDlg::OnCameraImageSet(WPARAM wParam, LPARAM lParam)
{
    // wParam carries the channel in bits 0-7, the parameter in bits 8-15 and the value in bits
    // 16-23: 0x800102 means channel 2, parameter 1, value 128.
    const int index = static_cast<int>(wParam & 0xFF);
    const BYTE param = static_cast<BYTE>(wParam >> 8);
    const BYTE value = static_cast<BYTE>(wParam >> 16);
    if (index >= g_ChannelCount || index >= MAX_CHANNELS)
        return 0;
    CChannel* channel = g_Channels[index].load();
    if (channel == nullptr)
        return 0;
    if (param == IMAGE_PARAM_RESET) {
        // On success the channel now holds the model's defaults; a failure leaves its values.
        ShowReset(*channel, channel->GetImageValue());
        return 0;
    }
    for (int k = 0; k < 4; ++k) {
        // A zero lParam means refusal. The value is merged into what the channel holds now, not at
        // the time of the request, so changes accepted in between survive. Replacing byte 1 of
        // 0x40302010 with 0x80 gives 0x40308010.
        if (kImageParams[k] == param && lParam != 0)
            Accept(*channel, k, WithImageByte(channel->GetImageValue(), k, value), true);
    }
    return 0;
}

void CImageAdjustDlg::ApplyValue(CSkinSlider* slider, BYTE value)
{
    CChannel* channel = SelectedChannel();
    if (channel == nullptr || slider == nullptr)
        return;
    for (int k = 0; k < 4; ++k) {
        if (m_sliders[k] == slider) {
            // The slider stays where the user left it, whatever the answer.
            Apply(*channel, k, WithImageByte(channel->GetImageValue(), k, value), false);
            return;
        }
    }
}

void CImageAdjustDlg::Step(int k, int delta)
{
    CChannel* channel = SelectedChannel();
    if (channel == nullptr)
        return;
    const DWORD packed = channel->GetImageValue();
    const BYTE now = ImageByte(packed, k);
    // Without this stop the cast to BYTE would wrap 0 - 1 to 255 and 255 + 1 to 0. At either end
    // nothing is sent or logged.
    if ((delta < 0 && now == 0) || (delta > 0 && now == 255))
        return;
    Apply(*channel, k, WithImageByte(packed, k, static_cast<BYTE>(now + delta)), true);
}

void CImageAdjustDlg::OnBrightnessDown() { Step(0, -1); }
void CImageAdjustDlg::OnBrightnessUp() { Step(0, 1); }
void CImageAdjustDlg::OnContrastDown() { Step(1, -1); }
void CImageAdjustDlg::OnContrastUp() { Step(1, 1); }
void CImageAdjustDlg::OnSaturationDown() { Step(2, -1); }
void CImageAdjustDlg::OnSaturationUp() { Step(2, 1); }
void CImageAdjustDlg::OnHueDown() { Step(3, -1); }
void CImageAdjustDlg::OnHueUp() { Step(3, 1); }

void CImageAdjustDlg::OnResetDefaults()
{
    CChannel* channel = SelectedChannel();
    if (channel == nullptr)
        return;
    if (channel->IsLocalDevice()) {
        const DWORD packed = ResetVideoProcAmp(channel->GetCaptureDevice());
        // The channel is set here because ShowReset only updates the record, the controls and the
        // log.
        channel->SetImageValue(packed);
        ShowReset(*channel, packed);
        return;
    }
    // The camera's answer shows and logs what the channel then holds.
    SetCameraImageParam(*channel, IMAGE_PARAM_RESET, 0);
}
