// AT reset, boot detection and the detect command of a line.
#include "velkor.hpp"
