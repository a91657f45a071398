// What the program needs of the machine before anything is built for it: a display
// and the deployment settings. scripts/run calls it ahead of the long build, so a
// new user learns everything that is missing at once. Every problem goes to standard
// error; the exit code is 1 when there is one.
#include "app/config/deployment_settings.h"
#include "runner/display_check.h"

#include <cstdio>

int main() {
    int code = 0;
    if (const std::optional<QString> reason = calvoro::missingDisplayReason()) {
        std::fprintf(stderr, "%s\n", qPrintable(*reason));
        code = 1;
    }
    try {
        calvoro::DeploymentSettings::load();
    } catch (const calvoro::DeploymentSettingsError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        code = 1;
    }
    return code;
}
