// Agent download, synchronisation and recovery of a line.
#include "velkor.hpp"
