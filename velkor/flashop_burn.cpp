// Image burn steps and burn sequences of a line.
#include "velkor.hpp"
