// fst declares the whole interface in one header; the layer lives in aeffect.h.
#pragma once

#include "aeffect.h"
