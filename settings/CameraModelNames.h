// The camera table's two name look-ups that the settings export and import need. The table itself
// belongs to the camera sources; until it is installed here, a stand-in knows no model (nothing is
// exported for a model key, and every imported pair gives key 0).
#pragma once

#include "platform/WinTypes.h"

#include <string>

class ICameraModelNames
{
public:
    virtual ~ICameraModelNames() = default;
    // 1 with the brand and model names when the key names a model of the table, else 0.
    virtual int GetCameraModelNames(WORD modelKey, std::string* brand, std::string* model) const = 0;
    // brand << 8 | model of the first brand beginning with `brand` and its first model whose
    // aliases hold `model`; brand << 8 without such a model; brand 0 without such a brand.
    virtual WORD FindCameraModelKey(const char* brand, const char* model) const = 0;
};

// Installs the table (null: the stand-in).
void SetCameraModelNames(const ICameraModelNames* names);

int GetCameraModelNames(WORD modelKey, std::string* brand, std::string* model);
WORD FindCameraModelKey(const char* brand, const char* model);
