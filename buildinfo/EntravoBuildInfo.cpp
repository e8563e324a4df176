/*
 * Supplies Entravo's build texts: the two date texts are literals returned directly, while the
 * three version functions read their global at every call.
 */
#include "buildinfo/BuildInfo.h"

const char* BUILD_ID = "[:NORVO Technologies 10.2.334.1:]";
const char* BUILD_ID_NUM = "10.2.334.1";
const char* APP_VERSION = "10.2";

const char* buildString()
{
    return "[:built 17:38:27 Jan 17 2011:]";
}

const char* buildDate()
{
    return "17:38:27 Jan 17 2011";
}

const char* buildVersion()
{
    return BUILD_ID;
}

const char* buildVersionNumber()
{
    return BUILD_ID_NUM;
}

const char* applicationVersion()
{
    return APP_VERSION;
}
