#include "rankqueue.h"
