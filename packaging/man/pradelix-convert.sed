# help2man takes the usage's continuation lines for the description's first paragraph: the
# synopsis of pradelix-convert.h2m holds them already.
/^\.SH DESCRIPTION$/,/^\.PP$/{
/^\.SH DESCRIPTION$/b
/^\.PP$/b
d
}
