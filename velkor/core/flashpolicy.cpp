#include "flashpolicy.hpp"
