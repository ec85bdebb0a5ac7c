/*
 * Hands the command line to the GTK host and returns its result.
 */
#include "lib/gtk/host.h"

int main(int argc, char** argv) { return kivora::gtk::run(argc, argv); }
