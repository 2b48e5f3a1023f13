#include "support/messagerecorder.h"
