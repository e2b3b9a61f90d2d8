#!/usr/bin/perl
# Writes a small MaxMind-format database of countries and AS numbers for the enrichment tests:
# write-test-mmdb.pl OUT.mmdb [VARIANT]. VARIANT "b" gives 198.51.100.0/24 another country, so
# that a test can see a changed file read again.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($out, $variant) = @ARGV;
die "usage: $0 OUT.mmdb [VARIANT]\n" unless $out;
$variant //= "a";

my %types = (
    country                        => 'map',
    registered_country             => 'map',
    iso_code                       => 'utf8_string',
    autonomous_system_number       => 'uint32',
    autonomous_system_organization => 'utf8_string',
);

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 6,
    record_size           => 28,
    database_type         => 'Tallowmere-Test-Country-ASN',
    languages             => ['en'],
    description           => { en => 'countries and AS numbers for the tests' },
    map_key_type_callback => sub { $types{ $_[0] } },
    remove_reserved_networks => 0,
    alias_ipv6_to_ipv4    => 1,
);

my @networks = (
    [ '192.0.2.0/24',    { country => { iso_code => 'DE' }, autonomous_system_number => 64500,
                           autonomous_system_organization => 'Example Transit' } ],
    [ '192.0.2.128/25',  { country => { iso_code => 'FR' }, autonomous_system_number => 64501,
                           autonomous_system_organization => 'Example Access' } ],
    [ '198.51.100.0/24', { country => { iso_code => ($variant eq 'b' ? 'JP' : 'US') } } ],
    [ '203.0.113.0/24',  { registered_country => { iso_code => 'NL' },
                           autonomous_system_number => 64502,
                           autonomous_system_organization => 'Example Hosting' } ],
    [ '10.0.0.0/8',      { country => { iso_code => 'GB' }, autonomous_system_number => 65000,
                           autonomous_system_organization => 'Private Example' } ],
    [ '2001:db8::/32',   { country => { iso_code => 'SE' }, autonomous_system_number => 64510,
                           autonomous_system_organization => 'Example IPv6' } ],
    [ '2001:db8:1::/48', { country => { iso_code => 'NO' }, autonomous_system_number => 64511,
                           autonomous_system_organization => 'Example IPv6 Customer' } ],
);
$tree->insert_network(@$_) for @networks;

open my $fh, '>:raw', "$out.part" or die "cannot write $out.part: $!\n";
$tree->write_tree($fh);
close $fh or die "cannot write $out.part: $!\n";
rename "$out.part", $out or die "cannot rename to $out: $!\n";
