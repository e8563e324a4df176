// The norvo_test_pch program only carries the tests' precompiled header
// (cmake/NorvoTesting.cmake); a program, so that its code model is the tests'.
int main()
{
    return 0;
}
