# cmake -DINPUT=file -DOUTPUT=file -P crlf.cmake: a copy of a text file with
# CR LF line ends, for the Windows zip.
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
