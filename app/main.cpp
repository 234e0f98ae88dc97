// The station's executable: start-up and the main window come from the libraries.
#include <cstdio>

int main()
{
    std::printf("Halcyonwatch %s\n", HW_VERSION);
    return 0;
}
