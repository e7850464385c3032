#pragma once

/// `pelkora-server models …`: lists, installs, removes and chooses offline
/// models through a running pelkora-server, so that the downloads are the
/// ones the app sees. `argv[0]` is "models". Exit codes: 0 done, 1 the
/// operation failed, 2 wrong usage, 3 no server answers, 4 the server refused
/// the request (unknown model, not installed, too little disk space).
int runModelsCommand(int argc, char** argv, int defaultPort);

extern const char* const kModelsUsage;
