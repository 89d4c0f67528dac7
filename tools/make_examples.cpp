// Writes the bundled example song and its waveset.
#include <iostream>

#include "support/ddm_files.h"

int main(int argc, char**) {
    if (argc != 2) {
        std::cerr << "usage: make_examples DIRECTORY\n";
        return 2;
    }
    return 0;
}
