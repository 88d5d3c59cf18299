// Where the tests find the committed test data of the source tree.
//
// The folder is compiled into one generated file of each test program, not
// passed to every test file on its command line, so that a build in another
// clone still hits the compiler cache for the test files themselves.
#pragma once

namespace CorvaneTest {

// The root of the source tree this test program was built from; the
// CORVANE_SOURCE_DIR environment variable overrides it.
const char* SourceDir();

// The build folder of this test program (generated resources such as the
// resource texts lie below it); the CORVANE_BUILD_DIR environment variable
// overrides it.
const char* BuildDir();

}  // namespace CorvaneTest
