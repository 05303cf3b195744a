// Defaults of the sanitizer runtime for every test program; ASAN_OPTIONS set by the caller still wins.
// Dynamic TLS is not tracked through __tls_get_addr: with the e-mail and network libraries loaded
// beside Qt's plugins, LeakSanitizer's exit scan read a stale DTLS entry of that tracking and crashed
// ("Tracer caught signal 11") after every test had passed. Static TLS is still scanned for leaks.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
