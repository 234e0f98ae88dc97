/*
 * Turns the live settings records into the bytes of the settings file and back. One Visit function
 * per record lists its fields with their offsets, and the visitor passed in decides what happens:
 * Writer stores a field through Put, Reader loads it through Get, LayoutCheck only adds up sizes
 * at compile time. WriteSettingsImage and ReadSettingsImage run all records over one buffer. The
 * functions here take no lock, so guarding the live records is the caller's part.
 */
#include "core/SettingsRecords.h"

#include "core/TextField.h"

#include <type_traits>

TSYSTEM_CONFIG g_SystemConfig;
CMutex g_SystemConfigLock;
TMOTION_CONFIG g_MotionConfig[MAX_CHANNELS];
CMutex g_MotionConfigLock;
TEMAILFTP_CONFIG g_EmailFtpConfig;
CMutex g_EmailFtpConfigLock;

namespace {

// The file layout: every field with its byte offset. The same lists drive writing, reading and
// the compile-time check that offsets and sizes add up without gaps.

template <class R, class V>
constexpr void VisitSystemConfig(R& c, V& v)
{
    // R is deduced as const for writing and non-const for reading, so one list serves both. Each
    // offset is the previous one plus that field's size: username is 24 x 18 = 432 bytes, so
    // password follows at 188 + 432 = 620.
    v(0, c.RecDriver);
    v(24, c.sRecSnapPath);
    v(184, c.nSnapQulity);
    v(185, c.bOverlay);
    v(186, c.bFccyuy2);
    v(187, c.usernum);
    v(188, c.username);
    v(620, c.password);
    v(1052, c.viewchannel);
    v(1820, c.viewptz);
    v(1844, c.h264domain);
    v(1860, c.reserved1860);
    v(1864, c.nStartMultiShow);
    v(1865, c.nStartShowMode);
    v(1866, c.nStartNeedLogin);
    v(1867, c.reserved1867);
    v(1868, c.prog_starttick);
    v(1872, c.bRtspServerLogin);
    v(1873, c.bWebServerLogin);
    v(1874, c.bH264ServerLogin);
    v(1875, c.nStartMonitor);
    v(1876, c.nAutoNextPage);
    v(1877, c.bShowFps);
    v(1878, c.nPipPostion);
    v(1879, c.dyndnsDomain);
    v(1911, c.dyndnsUser);
    v(1943, c.dyndnsPass);
    v(1959, c.nStartGuiSize);
    v(1960, c.nDdnsProvider);
    v(1961, c.bDailyRestart);
    v(1962, c.reserved1962);
}

template <class R, class V>
constexpr void VisitMotionConfig(R& c, V& v)
{
    // A WORD takes two bytes, so prerectime follows rectime at 210. The last field ends at 289 +
    // 273 = 562, the record's size.
    v(0, c.sch_onoff);
    v(8, c.schweekday);
    v(72, c.mot_onoff);
    v(80, c.motweekday);
    v(144, c.motregion);
    v(208, c.rectime);
    v(210, c.prerectime);
    v(212, c.motsmart);
    v(213, c.audalarm);
    v(214, c.snp_onoff);
    v(222, c.snpweekday);
    v(286, c.snpGap);
    v(288, c.snpSave);
    v(289, c.sRunProgPath);
}

template <class R, class V>
constexpr void VisitEmailFtpConfig(R& c, V& v)
{
    // The offsets are those of the file, not of the struct in memory, where the compiler may pad
    // before a WORD.
    v(0, c.email_enable);
    v(1, c.smtp_server);
    v(66, c.smtp_port);
    v(68, c.smtp_ssl);
    v(69, c.smtp_login);
    v(70, c.smtp_user);
    v(102, c.smtp_passwd);
    v(134, c.email_from);
    v(198, c.email_to);
    v(262, c.email_subject);
    v(390, c.email_body);
    v(902, c.email_picnum);
    v(903, c.ftp_enable);
    v(904, c.ftp_server);
    v(984, c.ftp_port);
    v(986, c.ftp_login);
    v(987, c.ftp_user);
    v(1051, c.ftp_passwd);
    v(1115, c.ftp_dir);
    v(1243, c.ftp_gap);
    v(1244, c.ftp_proxy);
    v(1245, c.ftp_proxysrv);
    v(1325, c.ftp_proxymode);
    v(1326, c.ftp_name);
}

// Fields are bytes, 16- and 32-bit integers and arrays of them, so a field's width in the file is
// its sizeof.
struct LayoutCheck
{
    // Where the next field has to begin: 24 after RecDriver, 184 after sRecSnapPath. A gap, an
    // overlap or a swapped pair clears ok, and no later field can set it again.
    size_t position = 0;
    bool ok = true;

    template <class T>
    constexpr void operator()(size_t offset, const T&)
    {
        ok = ok && offset == position;
        position += sizeof(T);
    }
};

template <class R>
constexpr bool LayoutAddsUp(void (*visit)(R&, LayoutCheck&), size_t size)
{
    R record{};
    LayoutCheck check;
    visit(record, check);
    // The end position is compared too, since a field left off the end of a list would not disturb
    // any offset before it.
    return check.ok && check.position == size;
}

// A field resized, added or moved in the struct's list without its offsets and the record size
// stops the build here.
static_assert(LayoutAddsUp<TSYSTEM_CONFIG>(VisitSystemConfig<TSYSTEM_CONFIG, LayoutCheck>,
                                           SYSTEM_CONFIG_SIZE));
static_assert(LayoutAddsUp<TMOTION_CONFIG>(VisitMotionConfig<TMOTION_CONFIG, LayoutCheck>,
                                           MOTION_CONFIG_SIZE));
static_assert(LayoutAddsUp<TEMAILFTP_CONFIG>(VisitEmailFtpConfig<TEMAILFTP_CONFIG, LayoutCheck>,
                                             EMAILFTP_CONFIG_SIZE));

// Stores the low byte first by shifting, so the file is the same whatever the host's byte order:
// 0x1234 becomes 34 12. Arrays recurse element by element, and a two-dimensional one goes row by
// row.
template <class T>
void Put(BYTE* p, const T& value)
{
    if constexpr (std::is_array_v<T>)
    {
        for (size_t i = 0; i < std::extent_v<T>; ++i)
            Put(p + i * sizeof value[0], value[i]);
    }
    else
    {
        for (size_t i = 0; i < sizeof(T); ++i)
            p[i] = static_cast<BYTE>(static_cast<std::make_unsigned_t<T>>(value) >> (8 * i));
    }
}

template <class T>
void Get(const BYTE* p, T& value)
{
    if constexpr (std::is_array_v<T>)
    {
        for (size_t i = 0; i < std::extent_v<T>; ++i)
            Get(p + i * sizeof value[0], value[i]);
        // Applies where the elements themselves are char, so in username each of the 24 rows is
        // terminated on its own. BYTE arrays keep all their bytes.
        if constexpr (std::is_same_v<std::remove_extent_t<T>, char>)
            TerminateTextField(value); // no reader may run past a field
    }
    else
    {
        std::make_unsigned_t<T> v = 0;
        // Each byte is widened to the field's unsigned type before the shift, so the top byte of a
        // DWORD does not run into the sign bit of an int.
        for (size_t i = 0; i < sizeof(T); ++i)
            v = static_cast<decltype(v)>(v | static_cast<decltype(v)>(p[i]) << (8 * i));
        value = static_cast<T>(v);
    }
}

struct Writer
{
    // Start of the record's image; it does not advance, as each field brings its own offset.
    BYTE* out;

    template <class T>
    void operator()(size_t offset, const T& field)
    {
        Put(out + offset, field);
    }
};

struct Reader
{
    const BYTE* in;

    template <class T>
    void operator()(size_t offset, T& field)
    {
        Get(in + offset, field);
    }
};

} // namespace

void WriteSystemConfig(const TSYSTEM_CONFIG& config, BYTE* out)
{
    Writer w{out};
    VisitSystemConfig(config, w);
}

void ReadSystemConfig(TSYSTEM_CONFIG& config, const BYTE* in)
{
    Reader r{in};
    VisitSystemConfig(config, r);
}

void WriteMotionConfig(const TMOTION_CONFIG& config, BYTE* out)
{
    Writer w{out};
    VisitMotionConfig(config, w);
}

void ReadMotionConfig(TMOTION_CONFIG& config, const BYTE* in)
{
    Reader r{in};
    VisitMotionConfig(config, r);
}

void WriteEmailFtpConfig(const TEMAILFTP_CONFIG& config, BYTE* out)
{
    Writer w{out};
    VisitEmailFtpConfig(config, w);
}

void ReadEmailFtpConfig(TEMAILFTP_CONFIG& config, const BYTE* in)
{
    Reader r{in};
    VisitEmailFtpConfig(config, r);
}

void WriteSettingsImage(BYTE* out)
{
    WriteSystemConfig(g_SystemConfig, out);
    // Channel 1 starts at 2008 + 562 = 2570; channel 31 starts at 19430 and ends at 19992, where
    // the mail and FTP record begins.
    for (int i = 0; i < MAX_CHANNELS; ++i)
        WriteMotionConfig(g_MotionConfig[i], out + MOTION_CONFIGS_OFFSET + i * MOTION_CONFIG_SIZE);
    WriteEmailFtpConfig(g_EmailFtpConfig, out + EMAILFTP_CONFIG_OFFSET);
}

// Overwrites the live records field by field. The buffer must hold SETTINGS_FILE_SIZE bytes, as no
// length is passed or checked, and once other threads read the records the caller has to hold
// their locks.
void ReadSettingsImage(const BYTE* in)
{
    ReadSystemConfig(g_SystemConfig, in);
    for (int i = 0; i < MAX_CHANNELS; ++i)
        ReadMotionConfig(g_MotionConfig[i], in + MOTION_CONFIGS_OFFSET + i * MOTION_CONFIG_SIZE);
    ReadEmailFtpConfig(g_EmailFtpConfig, in + EMAILFTP_CONFIG_OFFSET);
}
