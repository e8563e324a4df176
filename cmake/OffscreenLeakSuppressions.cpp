// Linked into test programs that create a QApplication on the offscreen
// platform. Qt 5.15's offscreen plugin never frees its screen, so
// LeakSanitizer would fail every such program at exit. Full unwinding lets the
// suppression see the plugin's frames (Qt's own stacks stop after one frame
// otherwise); twelve frames reach it.

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0:malloc_context_size=12";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}
