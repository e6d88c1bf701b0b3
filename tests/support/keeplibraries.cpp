// Preloaded into sanitizer test runs only. Mesa and Qt unload their driver and plugin libraries
// at exit; LeakSanitizer then cannot name the library an allocation came from, so its report
// cannot be attributed (or suppressed) by library. Keeping every library loaded until the process
// ends fixes that and changes nothing else the tests look at.
extern "C" int dlclose(void *)
{
    return 0;
}
