#!/usr/bin/perl
# Prepares a widl -Oif proxy file for Wine's stub interpreter, which never
# frees the memory of an [in] array of complex elements (VARIANTs, structures
# with pointers) that it unmarshaled for a call: widl describes such a
# parameter as a "simple ref" to the array, and Wine's NdrStubCall2 then frees
# the elements but not the array (one element's size per element per call).
# Described instead through the reference pointer that widl emits right after
# the array (the form widl's own -Os stubs free), the same bytes on the wire
# are unmarshaled and freed completely.
#
# The file stays as widl wrote it, except that its procedure format string is
# writable and a function is added, opcproxy_in_arrays_by_reference_NAME(),
# that rewrites those parameters in place: the DLL calls it under Wine only, so
# that elsewhere the stubs run exactly what widl generated. The function
# checks every byte it changes and changes nothing when any is not as widl
# wrote it (so a second call changes nothing either).
#
# Usage: in_arrays_by_reference.pl IN.c OUT.c NAME
# Stops the build when a parameter of that kind has no reference pointer to
# reach it by, or when the generated code no longer reads as expected.
use strict;
use warnings;

my ($in, $out, $name) = @ARGV;
die "usage: $0 IN.c OUT.c NAME\n" unless defined $name && $name =~ /^\w+$/;

open(my $fh, '<', $in) or die "$0: cannot read $in: $!\n";
my @lines = <$fh>;
close $fh;

sub fail { die "$0: $in: @_\n" }

my ($types_begin) = grep { $lines[$_] =~ /^static const MIDL_TYPE_FORMAT_STRING __MIDL_TypeFormatString =/ } 0 .. $#lines;
my ($procs_begin) = grep { $lines[$_] =~ /^static const MIDL_PROC_FORMAT_STRING __MIDL_ProcFormatString =/ } 0 .. $#lines;
my @proc_declarations = grep { $lines[$_] =~ /^static const MIDL_PROC_FORMAT_STRING __MIDL_ProcFormatString\b/ } 0 .. $#lines;
fail "no type format string found (not a widl -Oif proxy?)" unless defined $types_begin;
fail "no procedure format string found (not a widl -Oif proxy?)" unless defined $procs_begin;
fail "expected one declaration and one definition of the procedure format string" unless @proc_declarations == 2;

# The type format string: the complex arrays, and the reference pointers to them.
my (%complex_array, %reference_to);
for (my $i = $types_begin; $i < @lines; $i++) {
    last if $i > $types_begin && $lines[$i] =~ /^};/;
    next unless $lines[$i] =~ m{^/\* (\d+)(?: \(.*\))? \*/};
    my $offset = $1;
    $complex_array{$offset} = 1 if $lines[$i + 1] =~ /^\s*0x21,\s*\/\* FC_BOGUS_ARRAY \*\//;
    if ($lines[$i + 1] =~ /^\s*0x11, 0x0,\s*\/\* FC_RP \*\// &&
        $lines[$i + 2] =~ /NdrFcShort\(0x[0-9a-f]+\),\s*\/\* Offset= -?\d+ \((\d+)\) \*\//) {
        $reference_to{$1} = $offset;
    }
}

# The [in] parameters described as a simple ref to a complex array.
my @mends;  # [parameter offset, flags, array offset, reference offset, name]
my ($procedure, $parameter, $parameter_offset) = ('', '', -1);
for (my $i = $procs_begin; $i < $types_begin; $i++) {
    if ($lines[$i] =~ m{^/\* \d+ \(procedure (\S+)\) \*/}) { $procedure = $1; next; }
    if ($lines[$i] =~ m{^/\* (\d+) \(parameter (\S+)\) \*/}) { ($parameter_offset, $parameter) = ($1, $2); next; }
    next unless $lines[$i] =~ /^\s*NdrFcShort\((0x[0-9a-f]+)\),\s*\/\* flags: (.*) \*\//;
    my ($flags, $words) = (hex($1), $2);
    my $simple_ref_in = ($flags & 0x100) && ($flags & 0x8) && !($flags & 0x10) && !($flags & 0x40);
    next unless $simple_ref_in;
    fail "flags of $procedure:$parameter do not read as '$words'" unless $words =~ /\bin\b/ && $words =~ /simple ref/;
    fail "no type offset after the flags of $procedure:$parameter"
        unless $lines[$i + 2] =~ /NdrFcShort\(0x[0-9a-f]+\),\s*\/\* type offset = (\d+) \*\//;
    my $type = $1;
    next unless $complex_array{$type};
    my $reference = $reference_to{$type};
    fail "$procedure:$parameter (an [in] array of complex elements at $type) has no reference pointer to it"
        unless defined $reference;
    push @mends, [$parameter_offset, $flags, $type, $reference, "$procedure:$parameter"];
}

# The procedure format string becomes writable.
for my $i (@proc_declarations) {
    $lines[$i] =~ s/^static const MIDL_PROC_FORMAT_STRING/static MIDL_PROC_FORMAT_STRING/;
}

my $table = '';
if (@mends) {
    $table = "static const unsigned short opcproxy_in_arrays[][4] =\n{\n" .
             join('', map { sprintf("    { %d, 0x%x, %d, %d },  /* %s */\n", @$_) } @mends) . "};\n";
}
my $count = scalar @mends;
my $body = $count == 0 ? "" : <<'EOF';
    /* parameter offset, flags, array type offset, reference pointer type offset */
    unsigned char *format = __MIDL_ProcFormatString.Format;
    unsigned i;
    for (i = 0; i < sizeof(opcproxy_in_arrays) / sizeof(opcproxy_in_arrays[0]); i++)
    {
        const unsigned char *p = format + opcproxy_in_arrays[i][0];
        if (p[0] != (opcproxy_in_arrays[i][1] & 0xff) || p[1] != (opcproxy_in_arrays[i][1] >> 8) ||
            p[4] != (opcproxy_in_arrays[i][2] & 0xff) || p[5] != (opcproxy_in_arrays[i][2] >> 8))
            return;
    }
    for (i = 0; i < sizeof(opcproxy_in_arrays) / sizeof(opcproxy_in_arrays[0]); i++)
    {
        unsigned char *p = format + opcproxy_in_arrays[i][0];
        unsigned short flags = opcproxy_in_arrays[i][1] & ~0x100;  /* no longer a simple ref */
        p[0] = flags & 0xff;
        p[1] = flags >> 8;
        p[4] = opcproxy_in_arrays[i][3] & 0xff;
        p[5] = opcproxy_in_arrays[i][3] >> 8;
    }
EOF

push @lines, <<"EOF";

/* Added by in_arrays_by_reference.pl: the [in] arrays of complex elements
 * ($count here), reached through their reference pointer for Wine's stub. */
$table
void opcproxy_in_arrays_by_reference_$name(void);
void opcproxy_in_arrays_by_reference_$name(void)
{
$body}
EOF

open(my $oh, '>', "$out.tmp") or die "$0: cannot write $out.tmp: $!\n";
print $oh @lines;
close $oh or die "$0: cannot write $out.tmp: $!\n";
rename("$out.tmp", $out) or die "$0: cannot rename $out.tmp: $!\n";
