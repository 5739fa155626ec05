# SPDX-License-Identifier: Apache-2.0
# cmake -DFROM=FILE -DTO=FILE -P crlf.cmake: a copy of a text file with CRLF
# line ends, which Notepad before Windows 10 needs to show its lines.
file(READ ${FROM} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TO} "${text}")
