// The external reset program: the one place that runs a program of the host.
#include "velkor.hpp"
