#include "plpolicy.hpp"
