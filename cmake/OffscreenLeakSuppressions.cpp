// Linked into test programs that create a QApplication on the offscreen
// platform. Qt 5.15's offscreen plugin never frees its screen, so
// LeakSanitizer would fail every such program at exit. The plugin allocates
// what it keeps itself, so the one frame above the allocation that the fast
// unwinder finds in Qt's code (built without frame pointers) names the plugin;
// full unwinding of every allocation would make these tests several times
// slower under AddressSanitizer for nothing the suppression needs.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}
