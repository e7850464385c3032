// Stands in for the offline recognition library at another version than the
// server was built for: the server must refuse it before calling anything else.
extern "C" const char* SherpaOnnxGetVersionStr() {
    return "1.12.0";
}
