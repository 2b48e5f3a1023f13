#include "clientid.h"
