#pragma once
// The program: single instance, start sequence, loop and end.
namespace kivora::gtk {

int run(int argc, char** argv);

}  // namespace kivora::gtk
