#include "frmsignup.h"
