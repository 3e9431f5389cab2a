// A loadable module that is not an FFGL plug-in: it exports no plugMain.
extern "C" __attribute__((visibility("default"))) int oruNotAPlugin() { return 42; }
