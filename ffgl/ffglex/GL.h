// The one way this project includes OpenGL: GLEW first, as it must be.
#pragma once

#include <GL/glew.h>
