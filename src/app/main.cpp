/*
 * Passes the command line to run_application, which never returns here.
 */
#include "app/startup.hpp"

int main(int argc, char** argv) {
    brindlecap::run_application(argc, argv);
}
