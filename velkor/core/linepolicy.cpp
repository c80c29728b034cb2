#include "linepolicy.hpp"
