#ifndef LOADBED_CLI_RUNTIMEDIRECTORY_H
#define LOADBED_CLI_RUNTIMEDIRECTORY_H

namespace cli {

// Qt wants a runtime directory of the user's own (XDG_RUNTIME_DIR, mode
// 0700) and says so on standard error where there is none, as for root in a
// container or a CI job. A tool without a usable one gets a private one for
// as long as it runs, removed after, also when the tool ends through
// exit(). Construct it once, before the application: it is also where a
// tool, as it starts, removes what tools killed before left in the user's
// own directory of the temporary directory (TemporaryDirectory).
class RuntimeDirectory
{
public:
    RuntimeDirectory();
    ~RuntimeDirectory();
    RuntimeDirectory(const RuntimeDirectory &) = delete;
    RuntimeDirectory &operator=(const RuntimeDirectory &) = delete;
};

} // namespace cli

#endif // LOADBED_CLI_RUNTIMEDIRECTORY_H
