#pragma once

// Fixed texts that identify a build. Every program shares these declarations and links
// exactly one set of texts: entravo_buildinfo (EntravoBuildInfo.cpp) for Entravo,
// tonvar_buildinfo (TonvarBuildInfo.cpp) for Tonvar.
// Every text lives for the whole run; callers must not free or change it.

// The identification text, the dotted version number and the application's short
// version. The functions below answer their current values.
extern const char* BUILD_ID;
extern const char* BUILD_ID_NUM;
extern const char* APP_VERSION;

const char* buildString();
// "hh:mm:ss Mon d yyyy".
const char* buildDate();
const char* buildVersion();
// Four dot-separated decimal numbers.
const char* buildVersionNumber();
const char* applicationVersion();
