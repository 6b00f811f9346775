# help2man takes the usage's second line for the description's first: the synopsis of
# pradelix-convert.h2m holds it already.
/^\.SH DESCRIPTION$/{
n
/^\.IP$/{
N
N
d
}
}
