# Writes the text of INPUT into OUTPUT as a C++ raw string literal, the
# initializer of a char array, so the catalogue carries its page's style and
# script inside the executable. Stops the build when the text holds the
# literal's closing delimiter, or FORBIDDEN (in any case): the text that would
# end the page element it is written into.
#   cmake -DINPUT=page.js -DOUTPUT=page_js.inc -DFORBIDDEN=</script -P embed.cmake
set(delimiter "page_text")
file(READ "${INPUT}" text)
string(FIND "${text}" ")${delimiter}\"" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds )${delimiter}\", which would end the literal it is put in")
endif()
if(FORBIDDEN)
  string(TOLOWER "${text}" lower)
  string(TOLOWER "${FORBIDDEN}" forbidden)
  string(FIND "${lower}" "${forbidden}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds \"${FORBIDDEN}\", which ends its element in the page")
  endif()
endif()
file(WRITE "${OUTPUT}" "R\"${delimiter}(${text})${delimiter}\"\n")
