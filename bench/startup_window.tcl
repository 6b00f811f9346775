# The same window in Tk/ttk, for comparing start-up with bench/startup.sh:
#   wish bench/startup_window.tcl START_NS  ->  first-paint-ms=... rss-kib=...
set startNs [lindex $argv 0]

proc resident_kib {} {
    set f [open /proc/self/status]
    foreach line [split [read $f] \n] {
        if {[string match VmRSS:* $line]} { close $f; return [lindex $line 1] }
    }
    close $f
    return -1
}

wm title . Pradelix
wm resizable . 0 0
ttk::frame .frame1 -padding 10
ttk::button .button1 -text Open
ttk::button .button2 -text Open
ttk::label .frame1.label1 -text movFile>>
ttk::entry .frame1.file1_entry -width 50
ttk::label .frame1.label2 -text xmlFile>>
ttk::entry .frame1.file2_entry -width 50
ttk::frame .frame2 -padding {0 5 0 5}
ttk::button .frame2.button3 -text Start
ttk::button .frame2.button4 -text Cancel -command {destroy .}

grid .frame1 -row 0 -column 0
grid .button1 -row 0 -column 3
grid .button2 -row 1 -column 3
grid .frame2 -row 2 -column 0
grid .frame1.label1 -row 0 -column 0
grid .frame1.file1_entry -row 1 -column 2
grid .frame1.label2 -row 3 -column 0
grid .frame1.file2_entry -row 4 -column 2
pack .frame2.button3 .frame2.button4 -side left

# A procedure, since bind would substitute the % of the format itself.
proc first_expose {} {
    global painted paintUs
    if {$painted} return
    set painted 1
    set paintUs [clock microseconds]
    after 250 report
}
proc report {} {
    global paintUs startNs
    puts [format "first-paint-ms=%.1f rss-kib=%s" \
        [expr {($paintUs * 1000 - $startNs) / 1e6}] [resident_kib]]
    exit 0
}
set painted 0
bind . <Expose> first_expose
