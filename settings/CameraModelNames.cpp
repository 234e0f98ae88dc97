/*
 * Forwards both name look-ups to whichever table was installed last, held in one atomic pointer
 * that starts at an empty table and is never null. The installed table is not owned, so it must
 * outlive the calls made through it.
 */
#include "settings/CameraModelNames.h"

#include <atomic>

namespace {

class CNoCameraModels : public ICameraModelNames
{
public:
    int GetCameraModelNames(WORD, std::string*, std::string*) const override { return 0; }
    WORD FindCameraModelKey(const char*, const char*) const override { return 0; }
};

const CNoCameraModels g_noModels;
std::atomic<const ICameraModelNames*> g_names{&g_noModels};

} // namespace

void SetCameraModelNames(const ICameraModelNames* names)
{
    g_names.store(names != nullptr ? names : &g_noModels);
}

int GetCameraModelNames(WORD modelKey, std::string* brand, std::string* model)
{
    return g_names.load()->GetCameraModelNames(modelKey, brand, model);
}

WORD FindCameraModelKey(const char* brand, const char* model)
{
    return g_names.load()->FindCameraModelKey(brand, model);
}
