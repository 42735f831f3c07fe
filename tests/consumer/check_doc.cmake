# docs/library.md shows tests/consumer/example.cpp, example.c and example.py
# whole, in a ```cpp, a ```c and a ```python block, so that the examples
# readers copy are the ones the tests build and run.
#   cmake -DDOC=docs/library.md -DEXAMPLE=tests/consumer/example.c -DLANGUAGE=c -P check_doc.cmake
file(READ ${DOC} doc)
file(READ ${EXAMPLE} example)
string(FIND "${doc}" "```${LANGUAGE}\n${example}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not show ${EXAMPLE} as it is: copy the file into its ```${LANGUAGE} block")
endif()
