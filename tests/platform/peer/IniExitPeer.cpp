// A process that changes a settings file many times and returns from main at once:
//   ini_exit_peer FILE   writes setting/v = 0..99 to FILE, exits 0 (64 on bad arguments)
#include "platform/Ini.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 64;
    for (int i = 0; i < 100; ++i) {
        CIniWriteBatch batch(argv[1]);
        WritePrivateProfileString("setting", "v", std::to_string(i).c_str(), argv[1]);
    }
    return 0;
}
