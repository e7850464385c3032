#pragma once

#include <optional>
#include <string>

/// The command line of pelkora-server.
struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string historyFile; // empty: no served history
    std::string database = ":memory:";
    /// How long a provider may take for a request. The app waits 60 s for
    /// transcribe, polish, translate and speak-edit: at most 50 s, so that it
    /// reads the server's own answer (504) rather than timing out itself.
    int providerTimeoutSeconds = 50;
    /// Where offline models are installed; empty: the default model root.
    std::string modelDir;
    /// The catalogue of models on offer; empty: the one installed beside the program.
    std::string modelCatalogue;
    /// The offline recognition library's prefix (lib/, share/); empty: none.
    std::string sherpaOnnxDir = PELKORA_SHERPA_ONNX_DIR;
    /// "simplified", "traditional" or "unchanged".
    std::string chineseScript = "simplified";
    /// Set by pelkora-server itself when it tries a model in a child process.
    std::string checkModel;
    std::string checkManifest;
    bool help = false;
};

/// Parses the arguments; `defaultPort` applies when --port is not given.
/// Throws std::invalid_argument with a message for the user.
ServerOptions parseServerOptions(int argc, char** argv, int defaultPort);

/// The port of a base URL such as "http://127.0.0.1:8787": the explicit one, else
/// the scheme's (80 for http, 443 for https).
int portOfUrl(const std::string& url);

/// A literal address of 127.0.0.0/8 (dotted quad), ::1 (bracketed or not) or "localhost".
bool isLoopbackHost(const std::string& host);

extern const char* const kServerUsage;
