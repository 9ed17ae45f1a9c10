/*
 * Hands control to run_application and exits with 0 once it returns.
 */
#include "lib/startup.hpp"

int main() {
    brindlecap::run_application();
}
