/*
 * Drives CStreamOptionsDlg without a user: RunOk creates the dialog, lets the test act on its
 * controls, sends OK and returns what GetResult reports. The tests vary the camera key and the
 * flags, and compare the result with what went in. The key decides which controls are enabled and
 * which options are forced.
 */
#include "settings/StreamOptionsDlg.h"

#include "SettingsDialogSupport.h"
#include "sources/CameraTable.h"

#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

constexpr WORD kBrand0 = 0x0000; // the "KORVEX" brand

class StreamOptionsDlgTest : public SettingsDialogs
{
protected:
    struct TResult
    {
        char path[128];
        BYTE kind;
        UINT port;
        BYTE options;
        BYTE ptz;
    };
    // Opens the dialog, lets `step` act on it, presses OK and reads the result back.
    template <class Step> TResult RunOk(WORD key, BYTE options, BYTE ptz, Step step, BOOL* ended = nullptr)
    {
        CStreamOptionsDlg dlg("live/stream.cgi", STREAM_KIND_MJPEG, 554, key, options, ptz);
        EXPECT_TRUE(dlg.Create());
        // Has to come after Create, since the steps look up controls by their id.
        step(dlg);
        dlg.OnCommand(IDOK);
        // OK can be refused, and then the dialog stays open. The result is read in either case, so
        // a caller that expects a refusal should look at this flag.
        if (ended != nullptr)
            *ended = dlg.IsEnded();
        TResult r{};
        dlg.GetResult(r.path, &r.kind, &r.port, &r.options, &r.ptz);
        return r;
    }
};

} // namespace

TEST_F(StreamOptionsDlgTest, EveryFlagCombinationComesBackAsGiven)
{
    for (int bits = 0; bits < 64; ++bits) {
        // The low four bits are the options and the next two the ptz flags: 37 gives options 5 and
        // ptz 2.
        const BYTE options = bits & 0x0F;
        const BYTE ptz = (bits >> 4) & 0x03;
        // Model 2 is used because models 0 and 1 force the sound option on, which would alter the
        // flags.
        const TResult r = RunOk(kBrand0 | 2, options, ptz, [](CStreamOptionsDlg&) {});
        EXPECT_EQ(r.options, options) << bits;
        EXPECT_EQ(r.ptz, ptz) << bits;
        EXPECT_STREQ(r.path, "live/stream.cgi");
        EXPECT_EQ(r.port, 554u);
    }
}

TEST_F(StreamOptionsDlgTest, TheH264ModelsKeepSoundOnAndTheirSizeFixed)
{
    for (int model = 0; model < 3; ++model) {
        // Captured inside the step, because the dialog no longer exists once RunOk returns.
        bool sizeEnabled = true, audioEnabled = true;
        const TResult r = RunOk(kBrand0 | model, 0, 0, [&](CStreamOptionsDlg& dlg) {
            sizeEnabled = dlg.GetDlgItem(IDC_PICTURE_SIZE)->isEnabled();
            audioEnabled = dlg.GetDlgItem(IDC_STREAM_AUDIO)->isEnabled();
        });
        EXPECT_EQ(sizeEnabled, model >= 2) << model;
        EXPECT_EQ(audioEnabled, model >= 2) << model;
        EXPECT_EQ(r.options, model < 2 ? STREAM_OPT_AUDIO : 0) << model;
    }
}

TEST_F(StreamOptionsDlgTest, TheStreamKindReadsBackAsThreeForEveryModel)
{
    for (int brand = 0; brand < GetCameraBrandCount(); ++brand) {
        for (int model = 0; model < GetCameraModelCount(static_cast<BYTE>(brand)); ++model) {
            // The key is built from both loop counters: brand 1 with model 2 gives 0x0102.
            const TResult r = RunOk(static_cast<WORD>(brand << 8 | model), 0, 0, [](CStreamOptionsDlg& dlg) {
                for (int id : {IDC_STREAM_KIND, IDC_STREAM_KIND_2, IDC_STREAM_KIND_3, IDC_STREAM_RTSP_PORT})
                    EXPECT_FALSE(dlg.GetDlgItem(id)->isEnabled()) << id;
            });
            EXPECT_EQ(r.kind, 3) << brand << "/" << model;
        }
    }
}

TEST_F(StreamOptionsDlgTest, APathOfMoreThanAHundredCharactersIsRefusedUntilShortened)
{
    // Starts as TRUE, so the FALSE expected below has to come from the dialog.
    BOOL ended = TRUE;
    const std::string longPath(101, 'a');
    RunOk(kBrand0 | 2, 0, 0,
          [&](CStreamOptionsDlg& dlg) {
              qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_STREAM_PATH))->setText(QString::fromStdString(longPath));
          },
          &ended);
    EXPECT_FALSE(ended);
    EXPECT_EQ(boxes.Count(), 1u);
    const TResult r = RunOk(kBrand0 | 2, 0, 0, [&](CStreamOptionsDlg& dlg) {
        // Dropping one character leaves 100, the longest path that is accepted.
        qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_STREAM_PATH))->setText(QString::fromStdString(longPath.substr(1)));
    }, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(std::string(r.path), longPath.substr(1));
}
