// Connect sequence and agent service commands of a line.
#include "velkor.hpp"
