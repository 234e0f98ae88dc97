/*
 * Pastes each .inc file between return and semicolon as its literals.
 */
#include "lang/BuiltinStrings.h"

const char* BuiltinLangStringsText()
{
    return
#include "lang/BuiltinStrings.inc"
        ;
}

const char* BuiltinFormatKindsText()
{
    return
#include "lang/BuiltinFormatKinds.inc"
        ;
}
