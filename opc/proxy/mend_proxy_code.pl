#!/usr/bin/perl
# Mends a widl -Oif proxy file in which [out] and [in, out] string pointer
# parameters (LPWSTR*, LPOLESTR*) are described by the inner string pointer
# instead of the reference pointer to it: such a parameter comes back NULL
# with S_OK. The mend points each such parameter at the reference pointer
# that widl emitted just before the string.
#
# It also checks where the size of each array inside a structure is read
# from: "--field NAME=OFFSET" requires every size taken from the field NAME
# to be read at OFFSET of the structure being marshaled (and at least one
# such size to exist).
#
# Usage: mend_proxy_code.pl IN.c OUT.c [--field NAME=OFFSET ...] [Interface::Method:param ...]
# The parameters named must be exactly the ones that need the mend; any
# difference (another widl that emits other code, an IDL change) stops the
# build with the list of what was found, so the mend is reviewed, never
# applied blindly.
use strict;
use warnings;

my ($in, $out, @rest) = @ARGV;
die "usage: $0 IN.c OUT.c [--field NAME=OFFSET ...] [Interface::Method:param ...]\n" unless defined $out;
my (@expected, %field_offset);
while (@rest) {
    my $arg = shift @rest;
    if ($arg eq '--field') {
        my $assignment = shift @rest // '';
        die "$0: --field needs NAME=OFFSET\n" unless $assignment =~ /^(\w+)=(\d+)$/;
        $field_offset{$1} = $2;
    } else {
        push @expected, $arg;
    }
}

open(my $fh, '<', $in) or die "$0: cannot read $in: $!\n";
my @lines = <$fh>;
close $fh;

sub fail { die "$0: $in: @_\n" }

# The type format string: entries start with "/* N (type) */" or "/* N */".
my ($types_begin) = grep { $lines[$_] =~ /__MIDL_TypeFormatString\s*=/ } 0 .. $#lines;
my ($procs_begin) = grep { $lines[$_] =~ /__MIDL_ProcFormatString\s*=/ } 0 .. $#lines;
fail "no type format string found (not a widl -Oif proxy?)" unless defined $types_begin;
fail "no procedure format string found (not a widl -Oif proxy?)" unless defined $procs_begin;

my %string_pointer;  # offset of a unique/out pointer to a wide string
my %outer_of;        # inner string pointer offset -> reference pointer just before it
for (my $i = $types_begin; $i < @lines; $i++) {
    last if $i > $types_begin && $lines[$i] =~ /^};/;
    next unless $lines[$i] =~ m{^/\* (\d+) \((.*)\) \*/};
    my ($offset, $type) = ($1, $2);
    if ($lines[$i + 1] =~ /^\s*0x1[23], 0x8,/ && $lines[$i + 3] =~ /^\s*0x25,\s*\/\* FC_C_WSTRING/) {
        $string_pointer{$offset} = 1;
    }
    if ($type =~ /\*$/ && $lines[$i + 1] =~ /^\s*0x11, 0x14,/ &&
        $lines[$i + 2] =~ /NdrFcShort\(0x2\),\s*\/\* Offset= 2 \((\d+)\) \*\//) {
        fail "reference pointer at $offset points at $1, not at the entry after it" if $1 != $offset + 4;
        $outer_of{$1} = $offset;
    }
}

# Sizes read from a field of the structure being marshaled.
my %field_seen;
for (my $i = $types_begin; $i < @lines; $i++) {
    last if $i > $types_begin && $lines[$i] =~ /^};/;
    next unless $lines[$i] =~ /Corr desc: field pointer (\w+),/;
    my $field = $1;
    next unless exists $field_offset{$field};
    fail "no offset after the size descriptor of $field" unless $lines[$i + 2] =~ /offset = (-?\d+)/;
    fail "the size of an array is read from $field at offset $1, expected $field_offset{$field}"
        if $1 != $field_offset{$field};
    $field_seen{$field} = 1;
}
for my $field (sort keys %field_offset) {
    fail "no array size is read from $field (expected at offset $field_offset{$field})" unless $field_seen{$field};
}

my %mended;
my ($procedure, $parameter) = ('', '');
for (my $i = $procs_begin; $i < $types_begin; $i++) {
    if ($lines[$i] =~ m{^/\* \d+ \(procedure (\S+)\) \*/}) { $procedure = $1; next; }
    if ($lines[$i] =~ m{^/\* \d+ \(parameter (\S+)\) \*/}) { $parameter = $1; next; }
    next unless $lines[$i] =~ /^(\s*)NdrFcShort\(0x[0-9a-f]+\),(\s*)\/\* type offset = (\d+) \*\//;
    my ($indent, $gap, $offset) = ($1, $2, $3);
    next unless $string_pointer{$offset};
    my $name = "$procedure:$parameter";
    my $outer = $outer_of{$offset};
    fail "$name is described by the string pointer at $offset and no reference pointer precedes it"
        unless defined $outer;
    $lines[$i] = sprintf("%sNdrFcShort(0x%x),%s/* type offset = %d */\n", $indent, $outer, $gap, $outer);
    $mended{$name} = 1;
}

my %wanted = map { $_ => 1 } @expected;
my @unexpected = grep { !$wanted{$_} } sort keys %mended;
my @missing = grep { !$mended{$_} } sort keys %wanted;
if (@unexpected || @missing) {
    my $found = join(' ', sort keys %mended) || '(none)';
    fail "the string pointer parameters to mend are not the expected ones.\n" .
         "  mended here:   $found\n" .
         "  not expected:  " . (join(' ', @unexpected) || '-') . "\n" .
         "  not found:     " . (join(' ', @missing) || '-') . "\n" .
         "  Another widl version or an IDL change: check the generated code, then the list in opc/proxy/CMakeLists.txt.";
}

open(my $oh, '>', "$out.tmp") or die "$0: cannot write $out.tmp: $!\n";
print $oh @lines;
close $oh or die "$0: cannot write $out.tmp: $!\n";
rename("$out.tmp", $out) or die "$0: cannot rename $out.tmp: $!\n";
