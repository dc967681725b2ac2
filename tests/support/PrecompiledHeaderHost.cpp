// Builds the precompiled headers that the test programs share (see
// tests/CMakeLists.txt); the program itself does nothing.
int main()
{
    return 0;
}
