# docs/library.md shows tests/consumer/example.cpp whole, in a ```cpp block,
# so that the example readers copy is the one the consumer test builds.
#   cmake -DDOC=docs/library.md -DEXAMPLE=tests/consumer/example.cpp -P check_doc.cmake
file(READ ${DOC} doc)
file(READ ${EXAMPLE} example)
string(FIND "${doc}" "```cpp\n${example}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not show ${EXAMPLE} as it is: copy the file into its ```cpp block")
endif()
