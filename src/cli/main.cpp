#include "cli/driver.h"

int main(int argc, char** argv) {
    return ddm2it::run_driver(argc, argv);
}
