#include "passwordhash.h"
